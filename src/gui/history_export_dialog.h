#pragma once
#include "history/history_export.h"

#include <QDialog>
#include <QLocale>

class QComboBox;
class QLabel;
class QRadioButton;

// "Exportera historik": what goes into the file (every run the list shows,
// or the runs the user marked) and in which form (CSV for a spreadsheet,
// with the separator and decimal sign of the locale's spreadsheets unless
// chosen otherwise, or JSON). "Exportera…" then asks for the file.
class HistoryExportDialog : public QDialog {
    Q_OBJECT
public:
    struct Choice {
        bool only_selected = false;
        bool json = false;
        history::CsvFormat csv;
    };

    // `shown`: the runs the list shows now (filtered); `selected`: those
    // marked. The marked runs are offered first when more than one is marked.
    HistoryExportDialog(int shown, int selected, bool filtered, const QLocale& locale, QWidget* parent);

    Choice choice() const;

    QRadioButton* all_button() const { return all_; }
    QRadioButton* selected_button() const { return selected_; }
    QRadioButton* csv_button() const { return csv_; }
    QRadioButton* json_button() const { return json_; }
    QComboBox* csv_format_box() const { return csv_format_; }
    QLabel* summary() const { return summary_; }

signals:
    // "Exportera…" was pressed; the dialog closes.
    void chosen(const HistoryExportDialog::Choice& choice);

private:
    void update_summary();

    int shown_;
    int selected_count_;
    QRadioButton* all_ = nullptr;
    QRadioButton* selected_ = nullptr;
    QRadioButton* csv_ = nullptr;
    QRadioButton* json_ = nullptr;
    QComboBox* csv_format_ = nullptr;
    QLabel* summary_ = nullptr;
};
