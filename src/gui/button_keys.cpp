/*
 * Watches the application's events through one filter and turns Return or Enter on an enabled,
 * visible push button into a click. install() attaches the filter to the application object, which
 * also owns it. Other keys and events pass on untouched.
 */
#include "gui/button_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace button_keys {

namespace {

const char* const FILTER_NAME = "talvik_button_keys";

class ReturnPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || !button->isEnabled() || !button->isVisible())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Held down, the key presses once; with a modifier it is someone else's.
        if (key->isAutoRepeat() || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return true;
        // Returning true afterwards keeps the key from the button itself and from a dialog's
        // default button, which could otherwise act as well.
        button->animateClick();
        return true;
    }
};

}

void install(QApplication& app)
{
    // The named child left by an earlier call shows that the filter is already there.
    if (app.findChild<QObject*>(QString::fromLatin1(FILTER_NAME), Qt::FindDirectChildrenOnly))
        return;
    auto* filter = new ReturnPresses(&app);
    filter->setObjectName(QString::fromLatin1(FILTER_NAME));
    app.installEventFilter(filter);
}

}
