#pragma once
#include "quarantine/quarantine_store.h"

#include <QAbstractTableModel>
#include <QList>

// The quarantine's items as a table: one row per item with its name, the
// folder it came from, the threat, the date it was moved in and its size.
class QuarantineModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Folder, Threat, Date, Size, ColumnCount };
    static constexpr int IdRole = Qt::UserRole + 1;

    explicit QuarantineModel(QObject* parent = nullptr);

    // Reads the store afresh.
    void reload(const QuarantineStore& store);
    void set_items(QList<QuarantineItem> items);
    const QList<QuarantineItem>& items() const { return items_; }
    const QuarantineItem* item_at(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "512 byte", "1,5 kB", "2,0 MB": Swedish, one decimal.
    static QString size_text(qint64 bytes);

private:
    QList<QuarantineItem> items_;
};
