// The transcript's list model: rows follow the builder's items, a rebuild touches only the
// rows that changed, expansion is kept by message key or group id.
#include "SupportChatFixtures.h"

#include "Views/Support/SupportChatBuilder.h"
#include "Views/Support/SupportTranscriptModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace supportchat;
using Model = SupportTranscriptModel;

const QString kReport = "generated_at: 2024-05-06T10:00:00Z\nstatus: degraded\nreason: dns";

// Reads a role through the model's public index and data() path, as a view would, rather than
// reaching into the model's storage.
QVariant role(const Model& model, int row, int role) { return model.data(model.index(row), role); }

QList<SupportChatItem> itemsOf(const QList<SupportMessage>& messages) {
    // Wraps the messages in a single ticket "t1" and runs the real builder, so the model gets the
    // same item list the screen would. The diagnostics group id checked below takes its "t1" from
    // this ticket.
    return SupportChatBuilder::items({ticket("t1", messages)});
}

TEST(SupportTranscriptModel, RebuildKeepsTheRowsThatStay) {
    Model model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    const SupportMessage a = msg("a", "user", "Привет", at(0));
    const SupportMessage b = msg("b", "admin", "Здравствуйте", at(60));
    // Same text as served but a different id, so its message key differs and the model must swap
    // the row rather than keep it.
    const SupportMessage local = msg("local-1-message", "user", "Спасибо", at(120), "local-1");
    const SupportMessage served = msg("c", "user", "Спасибо", at(121));

    EXPECT_TRUE(model.setItems(itemsOf({a, b})));
    EXPECT_EQ(model.rowCount(), 2);
    // Filling an empty model reports both rows in a single rowsInserted signal.
    ASSERT_EQ(inserted.size(), 1);

    // A new message at the end: one row inserted, nothing removed.
    inserted.clear();
    EXPECT_TRUE(model.setItems(itemsOf({a, b, local})));
    ASSERT_EQ(inserted.size(), 1);
    // rowsInserted carries (parent, first, last); first and last both equal to 2 means exactly the
    // third row was added.
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(removed.size(), 0);

    // The local copy replaced by the service's: that row only.
    inserted.clear();
    EXPECT_TRUE(model.setItems(itemsOf({a, b, served})));
    // The replacement appears as one removal and one insertion, both at row 2, while rows 0 and 1
    // are left alone.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 2);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(model.ids(), QStringList({SupportChatBuilder::messageKey(a), SupportChatBuilder::messageKey(b),
                                        SupportChatBuilder::messageKey(served)}));

    // The same items again: nothing moves.
    inserted.clear();
    removed.clear();
    // When the rebuilt keys and contents match what is already there, setItems returns false and
    // emits no row signals.
    EXPECT_FALSE(model.setItems(itemsOf({a, b, served})));
    EXPECT_EQ(inserted.size() + removed.size(), 0);

    // Everything gone.
    EXPECT_TRUE(model.setItems({}));
    // An empty list clears every row and returns true.
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(SupportTranscriptModel, RolesOfABubble) {
    // Pins the zone so the UTC timestamp renders as the wall-clock time "10:05" on any machine.
    ScopedTimeZone zone("UTC");
    Model model;
    model.setItems(itemsOf({msg("a", "admin", "Ответ", "2024-05-06T10:05:00Z"), msg("b", "user", "Вопрос", at(600))}));
    EXPECT_EQ(role(model, 0, Model::SenderLabelRole).toString(), "Поддержка");
    EXPECT_FALSE(role(model, 0, Model::IsFromUserRole).toBool());
    EXPECT_EQ(role(model, 0, Model::TimeTextRole).toString(), "10:05");
    EXPECT_EQ(role(model, 0, Model::BodyTextRole).toString(), "Ответ");
    EXPECT_FALSE(role(model, 0, Model::CanExpandRole).toBool());
    EXPECT_TRUE(role(model, 1, Model::IsFromUserRole).toBool());
    // The test pins the maximum width reported for a user bubble, so a layout change shows up
    // here.
    EXPECT_EQ(role(model, 1, Model::MaximumWidthRole).toInt(), 318);
    // ItemIdRole gives back the same key that ids() lists for that row.
    EXPECT_EQ(role(model, 1, Model::ItemIdRole).toString(), model.ids()[1]);
}

TEST(SupportTranscriptModel, ExpansionByKeySurvivesRebuilds) {
    // A body this long is shortened by displayBody when collapsed, which is why the row offers an
    // expand label.
    const QString longBody = QString(400, u'д');
    const SupportMessage longMessage = msg("long", "admin", longBody, at(0));
    const SupportMessage r1 = msg("r1", "user", kReport, at(10));
    const SupportMessage r2 = msg("r2", "user", kReport + "\nerror=timeout", at(20));
    Model model;
    model.setItems(itemsOf({longMessage, r1, r2}));
    // The two report messages merge into one group row, so three messages become two rows.
    ASSERT_EQ(model.rowCount(), 2);
    const QString messageId = model.ids()[0];
    const QString groupId = model.ids()[1];
    EXPECT_TRUE(groupId.startsWith("diagnostics:t1:"));

    EXPECT_EQ(role(model, 0, Model::BodyTextRole).toString(), SupportChatBuilder::displayBody(longBody, false));
    EXPECT_EQ(role(model, 0, Model::ExpandLabelRole).toString(), "Показать полностью");
    EXPECT_EQ(role(model, 1, Model::ExpandLabelRole).toString(), "Показать отчеты");
    EXPECT_TRUE(role(model, 1, Model::BodyTextRole).toString().startsWith("Автоматическая диагностика (2)"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.toggleExpanded(messageId);
    model.toggleExpanded(groupId);
    // Each toggle emits exactly one dataChanged signal, for the affected row only.
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(role(model, 0, Model::BodyTextRole).toString(), longBody);
    EXPECT_EQ(role(model, 0, Model::ExpandLabelRole).toString(), "Скрыть");
    EXPECT_TRUE(role(model, 1, Model::IsExpandedRole).toBool());
    EXPECT_EQ(role(model, 1, Model::BodyTextRole).toString(),
              SupportChatBuilder::diagnosticGroupBody({r1, r2}, true));

    // A rebuild with a new message keeps both expanded.
    model.setItems(itemsOf({longMessage, r1, r2, msg("n", "admin", "Новое", at(30))}));
    // Appending a message leaves the existing keys unchanged, so both stored expansions are still
    // applied after the rebuild.
    EXPECT_TRUE(role(model, 0, Model::IsExpandedRole).toBool());
    EXPECT_TRUE(role(model, 1, Model::IsExpandedRole).toBool());

    // Collapsing again; a message whose key changes starts collapsed.
    model.toggleExpanded(messageId);
    EXPECT_FALSE(role(model, 0, Model::IsExpandedRole).toBool());
    // The row is expanded again before the rename, so the collapsed state checked below comes from
    // the key change and not from the earlier collapse.
    model.toggleExpanded(messageId);
    SupportMessage renamed = longMessage;
    renamed.id = "long-2";
    // The new id gives a new message key that has no stored expansion, so the row falls back to
    // the shortened body.
    model.setItems(itemsOf({renamed, r1, r2}));
    EXPECT_FALSE(role(model, 0, Model::IsExpandedRole).toBool());
    EXPECT_EQ(role(model, 0, Model::BodyTextRole).toString(), SupportChatBuilder::displayBody(longBody, false));
}

}  // namespace
