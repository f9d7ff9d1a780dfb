/*
 * Chooses which of the main window's layouts shows and which section is selected, and turns
 * toolbar, sidebar, back-button and settings-window requests into section changes. The rules in
 * KIVContentRules take the sign-in state and the section as plain values. The presenter reads the
 * sign-in state from appState() and owns selection_. Every change goes through setSelection, and
 * layoutChanged follows both selectionChanged and the shell's changed signal.
 */
#include "Views/Shell/KIVContentPresenter.h"

#include "Support/KIVSettingsWindow.h"

namespace KIVContentRules {

// Being signed in wins over the selection, so the settings selection only picks a layout while
// signed out.
Layout layout(bool isAuthenticated, AppSection selection) {
    if (isAuthenticated) return Layout::signedIn;
    if (selection == AppSection::settings) return Layout::signedOutSettings;
    return Layout::signIn;
}

QString layoutText(Layout layout) {
    switch (layout) {
        case Layout::signedIn:
            return QStringLiteral("signedIn");
        case Layout::signIn:
            return QStringLiteral("signIn");
        case Layout::signedOutSettings:
            return QStringLiteral("signedOutSettings");
    }
    // Reached only for a value outside the enum's three named ones.
    return QStringLiteral("signIn");
}

AppSection afterSettingsButton(AppSection selection, bool isAuthenticated) {
    if (selection == AppSection::settings) return isAuthenticated ? AppSection::settings : AppSection::home;
    return AppSection::settings;
}

}  // namespace KIVContentRules

KIVContentPresenter::KIVContentPresenter(QObject* parent) : KIVShellPresenter(parent) {
    // The layout follows the sign-in state as well as the section.
    connect(this, &KIVShellPresenter::changed, this, &KIVContentPresenter::layoutChanged);
    connect(this, &KIVContentPresenter::selectionChanged, this, &KIVContentPresenter::layoutChanged);
    // The settings window is one shared instance; Qt drops this connection when the presenter is
    // destroyed, so requests reach only living presenters.
    connect(&KIVSettingsWindow::instance(), &KIVSettingsWindow::sectionRequested, this,
            &KIVContentPresenter::handleSectionRequest);
}

// The equality check stops a request for the current section from emitting selectionChanged and,
// through it, layoutChanged.
void KIVContentPresenter::setSelection(AppSection section) {
    if (selection_ == section) return;
    selection_ = section;
    emit selectionChanged();
}

KIVContentRules::Layout KIVContentPresenter::layout() const {
    // No app state counts as signed out.
    const bool signedIn = appState() && appState()->isAuthenticated();
    return KIVContentRules::layout(signedIn, selection_);
}

QVariantList KIVContentPresenter::toolbarItems() const {
    return {
        QVariantMap{{QStringLiteral("id"), QStringLiteral("refresh")},
                    {QStringLiteral("title"), QStringLiteral("Обновить статус")},
                    {QStringLiteral("symbol"), QStringLiteral("arrow.clockwise")}},
        QVariantMap{{QStringLiteral("id"), QStringLiteral("settings")},
                    {QStringLiteral("title"), QStringLiteral("Настройки")},
                    {QStringLiteral("symbol"), QStringLiteral("gearshape")}},
    };
}

QVariantMap KIVContentPresenter::backButton() const {
    return {{QStringLiteral("title"), QStringLiteral("Назад")}, {QStringLiteral("symbol"), QStringLiteral("chevron.left")}};
}

void KIVContentPresenter::select(const QString& section) {
    // fromRawValue yields nothing for unknown text, so for example "bogus" leaves the selection as
    // it was.
    if (const auto value = fromRawValue<AppSection>(section)) setSelection(*value);
}

void KIVContentPresenter::pressSettings() {
    const bool signedIn = appState() && appState()->isAuthenticated();
    // Example: with settings selected while signed out, this gives home, so the layout falls back
    // to the sign-in screen.
    setSelection(KIVContentRules::afterSettingsButton(selection_, signedIn));
}

void KIVContentPresenter::refreshStatus() {
    // Runs to its end on its own; the model publishes the outcome and never throws.
    if (KIVHelperModel* model = helper()) model->refreshStatus(false);
}

void KIVContentPresenter::triggerToolbarItem(const QString& id) {
    // Unknown ids match neither test and do nothing.
    if (id == QLatin1String("refresh")) refreshStatus();
    if (id == QLatin1String("settings")) pressSettings();
}

void KIVContentPresenter::pressBack() { setSelection(AppSection::home); }

void KIVContentPresenter::handleSectionRequest(const QVariantMap& userInfo) {
    // Goes through setSelection, so a request for the section already selected emits nothing.
    setSelection(KIVSettingsWindow::sectionOf(userInfo));
}
