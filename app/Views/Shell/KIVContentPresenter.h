#pragma once

#include "Models/AppSection.h"
#include "Views/Shell/KIVShellPresenter.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The main window's content: which of its three layouts shows, the selected section, the
// toolbar's two items and the section requests.
namespace KIVContentRules {

enum class Layout {
    signedIn,           // sidebar and page
    signIn,             // the sign-in screen
    signedOutSettings,  // the settings page below "Назад"
};

// Signed in: the sidebar and page; signed out: the settings page while `settings` is
// selected, else the sign-in screen.
Layout layout(bool isAuthenticated, AppSection selection);
// "signedIn", "signIn", "signedOutSettings".
QString layoutText(Layout layout);

// The toolbar's "Настройки": from the settings page signed in it stays; signed out it goes
// back to `home` (the sign-in screen); from any other section it opens the settings.
AppSection afterSettingsButton(AppSection selection, bool isAuthenticated);

}  // namespace KIVContentRules

// ContentView's presenter. Owns the selected section (`home` when made, kept for the life of
// the window, never reset by signing in or out) and selects whatever section
// KIVSettingsWindow requests while it exists.
class KIVContentPresenter : public KIVShellPresenter {
    Q_OBJECT
    QML_NAMED_ELEMENT(ContentPresenter)
    // The selected section's text value.
    Q_PROPERTY(QString selection READ selectionText NOTIFY selectionChanged)
    // KIVContentRules::layoutText of the layout to show.
    Q_PROPERTY(QString layout READ layoutText NOTIFY layoutChanged)
    // Signed in: the page is the support page, in its own frame without a scroll view.
    Q_PROPERTY(bool showsSupportFrame READ showsSupportFrame NOTIFY selectionChanged)
    // Signed in: the header above the page (the home page only).
    Q_PROPERTY(bool showsHeader READ showsHeader NOTIFY selectionChanged)
    // The toolbar's items in order, each {"id", "title", "symbol"}: "refresh", "settings".
    Q_PROPERTY(QVariantList toolbarItems READ toolbarItems CONSTANT)
    // The signed-out settings layout's back button: {"title", "symbol"}.
    Q_PROPERTY(QVariantMap backButton READ backButton CONSTANT)

public:
    explicit KIVContentPresenter(QObject* parent = nullptr);

    AppSection selection() const { return selection_; }
    void setSelection(AppSection section);
    KIVContentRules::Layout layout() const;

    QString selectionText() const { return rawValue(selection_); }
    QString layoutText() const { return KIVContentRules::layoutText(layout()); }
    bool showsSupportFrame() const { return selection_ == AppSection::support; }
    bool showsHeader() const { return selection_ == AppSection::home; }
    QVariantList toolbarItems() const;
    QVariantMap backButton() const;

    // The sidebar's rows and menu: a section by its text value (anything else changes
    // nothing).
    Q_INVOKABLE void select(const QString& section);
    // The toolbar's "Настройки".
    Q_INVOKABLE void pressSettings();
    // The toolbar's "Обновить статус": one status refresh of the helper model, not quiet, in
    // its own task; presses do not wait for one another.
    Q_INVOKABLE void refreshStatus();
    // A toolbar item by id: "refresh" or "settings".
    Q_INVOKABLE void triggerToolbarItem(const QString& id);
    // "Назад" of the signed-out settings layout.
    Q_INVOKABLE void pressBack();

    // A section request's user information (KIVSettingsWindow).
    void handleSectionRequest(const QVariantMap& userInfo);

signals:
    void selectionChanged();
    void layoutChanged();

private:
    AppSection selection_ = AppSection::home;
};
