#pragma once
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

// A question over `parent` that shows whole paths however long they are:
// `text` above, the paths below in a read-only field that wraps anywhere
// (a long name has no spaces to wrap at) and scrolls when there are many.
// True when the user chose `confirm`; the cancel button is the default.
bool confirm_with_paths(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                        const QStringList& paths, const QString& confirm, const QString& cancel,
                        QMessageBox::ButtonRole confirm_role = QMessageBox::DestructiveRole);
