#pragma once

// What a download left on disk, for the hub's tests.

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

namespace kestrin::test {

// Every file below `folder`, hidden ones too, relative to it and sorted.
inline QStringList filesBelow(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    names.sort();
    return names;
}

} // namespace kestrin::test
