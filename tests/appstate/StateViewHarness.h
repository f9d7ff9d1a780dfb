#pragma once

// A screen rendered offscreen over the real state object against the emulator: the state
// object of AppStateHarness and one view of the view harness. The view goes first at the
// end, and the flows the screen started (a refresh when it was shown, say) finish while the
// state object still lives.

#include "AppStateHarness.h"
#include "ViewHarness.h"

#include <optional>

class StateViewHarness : public AppStateHarness {
protected:
    void TearDown() override {
        view.reset();
        // Images the screen showed stay in Qt's image cache after it has gone, and their
        // textures with them. Emptying the cache hands the textures to the renderer, which
        // frees them at its next frame: draw one.
        {
            QQuickWindow flush;
            flush.resize(1, 1);
            flush.releaseResources();
            flush.grabWindow();
        }
        waitForQuiet();
        AppStateHarness::TearDown();
    }

    // The module's view with the state object (and more initial properties).
    void loadView(const QString& uri, const QString& type, QVariantMap properties, QSize size) {
        view.emplace();
        properties.insert(QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get()));
        ASSERT_TRUE(view->loadFromModule(uri, type, properties, size)) << view->errors().toStdString();
    }

    void expectNoViewErrors() const { EXPECT_TRUE(view->errors().isEmpty()) << view->errors().toStdString(); }

    std::optional<ViewHarness> view;
};
