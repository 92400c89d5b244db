// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

// Folders that the library finds relative to its own file, so that a build tree and an installation
// (also one moved under a DESTDIR) work without configuration. Internal to BrisnaCore.
namespace BrisnaPaths {

// The folder holding the loaded libbrisna-core.so; empty when it cannot be determined.
QString libraryDir();
// The folder where plug-ins are installed beside this library; empty when libraryDir() is.
QString pluginDir();
// The folder holding the gettext catalogues installed beside this library; empty when libraryDir() is.
QString localeDir();

} // namespace BrisnaPaths
