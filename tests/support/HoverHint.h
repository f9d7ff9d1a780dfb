#pragma once

// A control's hover hint as the user sees it on a desktop that shows hovering: pointed at,
// the popup that shows the hint's text; and how that popup is drawn.

#include "ViewHarness.h"
#include "ViewQuery.h"

#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QStyleHints>

#include <gtest/gtest.h>

#include <cstdlib>

namespace hoverhint {

// Hovering on for as long as it lives, as on the usual desktops (the test platform has it
// off); controls made meanwhile follow the pointer.
class Hovering {
public:
    Hovering() { QGuiApplication::styleHints()->setUseHoverEffects(true); }
    ~Hovering() { QGuiApplication::styleHints()->setUseHoverEffects(before_); }
    Hovering(const Hovering&) = delete;
    Hovering& operator=(const Hovering&) = delete;

private:
    const bool before_ = QGuiApplication::styleHints()->useHoverEffects();
};

// Points at `at` and waits for the popup that shows `text`; nullptr when none opens.
inline QQuickItem* hintAt(ViewHarness& view, QPointF at, const QString& text) {
    view.hover(at);
    QQuickItem* hint = nullptr;
    view.waitUntil([&] {
        for (QQuickItem* popup : view.openPopups()) {
            if (viewquery::showing(popup, text)) hint = popup;
        }
        return hint != nullptr;
    });
    return hint;
}

inline QRectF sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The hint drawn in the kit's palette, not as the style's light box with dark text: its card
// is the panel colour (sRGB 0.031, 0.098, 0.114) and its lightest ink the text colour
// (0.957, 0.988, 0.992).
inline void expectInThePalette(ViewHarness& view, const QQuickItem* hint) {
    const QImage frame = view.grab();
    const QRect box = QRectF(sceneRect(hint).topLeft() * frame.devicePixelRatio(),
                             sceneRect(hint).size() * frame.devicePixelRatio())
                          .toAlignedRect()
                          .intersected(frame.rect());
    ASSERT_GT(box.width(), 8);
    ASSERT_GT(box.height(), 8);
    const auto expectNear = [](const QColor& actual, int r, int g, int b, int tolerance) {
        const std::string shown = actual.name().toStdString();
        EXPECT_LE(std::abs(actual.red() - r), tolerance) << shown;
        EXPECT_LE(std::abs(actual.green() - g), tolerance) << shown;
        EXPECT_LE(std::abs(actual.blue() - b), tolerance) << shown;
    };
    // The card beside the text, clear of its outline and corners.
    expectNear(frame.pixelColor(box.left() + 4, box.center().y()), 8, 25, 29, 2);
    QColor lightest(Qt::black);
    const QRect inside = box.adjusted(3, 3, -3, -3);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            if (c.lightness() > lightest.lightness()) lightest = c;
        }
    }
    expectNear(lightest, 244, 252, 253, 12);
}

}  // namespace hoverhint
