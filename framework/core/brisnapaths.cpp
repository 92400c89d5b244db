// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "brisnapaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace BrisnaPaths {

QString libraryDir()
{
    // Any function of this library identifies the file it was loaded from.
    Dl_info info {};
    if (dladdr(reinterpret_cast<const void *>(&libraryDir), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

static QString besideLibrary(const char *relativePath)
{
    const QString dir = libraryDir();
    if (dir.isEmpty())
        return {};
    return QDir::cleanPath(dir + u'/' + QString::fromUtf8(relativePath));
}

QString pluginDir()
{
    return besideLibrary(BRISNA_LIB_TO_PLUGINDIR);
}

QString localeDir()
{
    return besideLibrary(BRISNA_LIB_TO_LOCALEDIR);
}

} // namespace BrisnaPaths
