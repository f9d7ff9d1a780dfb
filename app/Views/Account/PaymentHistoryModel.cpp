/*
 * List model of payment rows for QML. setPayments stores the list and signals only what changed,
 * each role's value is computed on read from the stored payment through the PaymentHistory rules,
 * and openReceipt finds a payment by id and hands its receipt address to the opener set by the
 * owner.
 */
#include "Views/Account/PaymentHistoryModel.h"

#include "Views/Account/PaymentHistoryRules.h"

PaymentHistoryModel::PaymentHistoryModel(QObject* parent) : QAbstractListModel(parent) {}

void PaymentHistoryModel::setPayments(QList<BillingPayment> payments) {
    // An identical list returns without any signal.
    if (payments == payments_) return;
    const int before = count();
    // Rows are identified by the payment's id: when the ids stay in place, only the changed
    // rows are redrawn; otherwise the list is laid out anew.
    bool sameIds = payments.size() == payments_.size();
    // The loop stops at the first id that differs.
    for (qsizetype i = 0; sameIds && i < payments.size(); ++i) sameIds = payments[i].id == payments_[i].id;
    if (sameIds) {
        for (qsizetype i = 0; i < payments.size(); ++i) {
            // Unchanged rows send no dataChanged; the size is the same on this path, so
            // countChanged is not needed.
            if (payments[i] == payments_[i]) continue;
            payments_[i] = payments[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    // Any change in size or id order resets the whole model; a payment inserted at the top shifts
    // every id.
    beginResetModel();
    payments_ = std::move(payments);
    endResetModel();
    // `before` was taken before the reset, so countChanged fires only when the number of rows
    // really changes.
    if (count() != before) emit countChanged();
}

int PaymentHistoryModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent has no child rows.
    return parent.isValid() ? 0 : count();
}

QVariant PaymentHistoryModel::data(const QModelIndex& index, int role) const {
    // Rows outside the list are rejected before payments_ is indexed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const BillingPayment& payment = payments_[index.row()];
    switch (role) {
    case PaymentIdRole: return payment.id;
    case IconNameRole: return PaymentHistory::status(payment.status).iconName;
    case AmountTextRole: return PaymentHistory::amountText(payment.amountMinor, payment.currency);
    case StatusTextRole: return PaymentHistory::status(payment.status).text;
    case StatusToneRole: return EnumText<KIVStatusBadge::Tone>::raw(PaymentHistory::status(payment.status).tone);
    case PlanLineRole: return PaymentHistory::planLine(payment.planId, payment.provider);
    case DateTextRole: return PaymentHistory::dateText(payment.paidAt, payment.createdAt);
    // Uses the same receiptURL test that openReceipt applies to the payment.
    case HasReceiptRole: return PaymentHistory::receiptURL(payment.receiptUrl).has_value();
    default: return {};
    }
}

QHash<int, QByteArray> PaymentHistoryModel::roleNames() const {
    return {
        {PaymentIdRole, "paymentId"},   {IconNameRole, "iconName"},     {AmountTextRole, "amountText"},
        {StatusTextRole, "statusText"}, {StatusToneRole, "statusTone"}, {PlanLineRole, "planLine"},
        {DateTextRole, "dateText"},     {HasReceiptRole, "hasReceipt"},
    };
}

bool PaymentHistoryModel::openReceipt(const QString& paymentId) const {
    if (!opener_) return false;
    for (const BillingPayment& payment : payments_) {
        if (payment.id != paymentId) continue;
        const auto url = PaymentHistory::receiptURL(payment.receiptUrl);
        // The first payment with this id decides; it is false when it has no usable receipt
        // address or the opener returns false.
        return url && opener_(*url);
    }
    // An unknown id opens nothing.
    return false;
}
