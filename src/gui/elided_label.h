#pragma once
#include <QLabel>

// A one-line label that shows a text too long for it with "…" in the middle
// (a path keeps its start and its file name) and the whole text as its
// tooltip. text() is always the whole text; a long text never widens the
// window.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The text as drawn at the label's present width.
    QString shown_text() const;
    bool is_elided() const { return shown_text() != text(); }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
