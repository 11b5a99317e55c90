#pragma once
// Reaching the parts of a window or dialog by their object names.
#include <QObject>
#include <QString>

// The descendant of `parent` named `name`, or nullptr (also for no parent).
template <class W>
W* part(const QObject* parent, const char* name)
{
    return parent ? parent->findChild<W*>(QString::fromLatin1(name)) : nullptr;
}
