#pragma once

#include "Models/BillingRecords.h"

#include <QAbstractListModel>
#include <QList>
#include <QUrl>

#include <functional>

// The rows of the account screen's payment list: one per payment shown, identified by the
// payment's id, each with the texts, tone and receipt button its row draws.
class PaymentHistoryModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        PaymentIdRole = Qt::UserRole + 1,
        IconNameRole,
        AmountTextRole,
        StatusTextRole,
        StatusToneRole,   // the tone's raw text, as the badge takes it
        PlanLineRole,
        DateTextRole,
        HasReceiptRole,
    };

    using URLOpener = std::function<bool(const QUrl&)>;

    explicit PaymentHistoryModel(QObject* parent = nullptr);

    // The payments to show, in order. Rows whose payment did not change stay as they are.
    void setPayments(QList<BillingPayment> payments);
    const QList<BillingPayment>& payments() const { return payments_; }
    void setURLOpener(URLOpener opener) { opener_ = std::move(opener); }

    int count() const { return int(payments_.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Hands the receipt of the row of this payment to the URL opener; false when there is no
    // such row, its receipt is not usable, or nothing opened it.
    Q_INVOKABLE bool openReceipt(const QString& paymentId) const;

signals:
    void countChanged();

private:
    QList<BillingPayment> payments_;
    URLOpener opener_;
};
