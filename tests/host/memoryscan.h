#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// Reads every readable mapping of a live process (/proc/PID/maps and /proc/PID/mem, which needs the
// right to trace it) and looks for a secret in it: whole in UTF-8 and in UTF-16, and any run of eight
// consecutive characters of it in either. What it reports names places, never the secret's bytes.
class MemoryScan
{
public:
    // Looks for secrets in the memory of pid; check isValid().
    MemoryScan(pid_t pid, const QList<QString> &secrets);

    // False when the process's mappings or memory could not be opened at all.
    bool isValid() const { return valid; }
    // How many places hold a whole secret, in either encoding.
    int wholeCopies() const { return whole; }
    // How many places hold a run of eight characters of a secret or more (whole copies included).
    int runs() const { return runCount; }
    // The bytes read, and the mappings skipped because they are too large to be anything but a
    // sanitizer's shadow memory.
    qint64 bytesRead() const { return scanned; }
    // One line per place found (mapping, offset, encoding, length of the run), or why nothing was read.
    QString report() const;

private:
    bool valid = false;
    int whole = 0;
    int runCount = 0;
    qint64 scanned = 0;
    QStringList places;
};
