/*
 * Checks the kit's fixed style rules against exact numbers: the palette, opacity mixing, badge
 * tones, glass panel and button colours, backdrop glow radii, font family and weights, bundle
 * images and the spring easing. Most tests walk a table of cases under SCOPED_TRACE, so a failure
 * names its row. Colours are compared channel by channel in 0…1 through expectColour, so a colour
 * built by any route passes if its channels match. The font tests need a running QGuiApplication,
 * and the fallback test calls KIVFonts::install before it reads the fallback family and the
 * application font.
 */
#include "Views/Kit/KIVBundleImages.h"
#include "Views/Kit/KIVFonts.h"
#include "Views/Kit/KIVKitStyle.h"
#include "Views/Kit/KIVMotion.h"
#include "Views/Kit/KIVStatusBadge.h"
#include "Views/Kit/KIVTheme.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

struct Rgba {
    double r, g, b, a;
};

// Palette values are given to three decimals; QColor keeps 16 bits a channel.
void expectColour(const QColor& actual, Rgba expected) {
    EXPECT_NEAR(actual.redF(), expected.r, 1e-4);
    EXPECT_NEAR(actual.greenF(), expected.g, 1e-4);
    EXPECT_NEAR(actual.blueF(), expected.b, 1e-4);
    EXPECT_NEAR(actual.alphaF(), expected.a, 1e-4);
}

}  // namespace

TEST(KitPalette, ElevenOpaqueSrgbColours) {
    struct Case {
        const char* name;
        // A reference, because the palette functions hand out references; the address check after
        // the loop depends on that.
        const QColor& colour;
        Rgba expected;
    };
    using namespace KIVTheme;
    const Case cases[] = {
        {"kivBackground", kivBackground(), {0.008, 0.039, 0.043, 1}},
        {"kivPanel", kivPanel(), {0.031, 0.098, 0.114, 1}},
        {"kivPanelStrong", kivPanelStrong(), {0.027, 0.067, 0.075, 1}},
        {"kivInput", kivInput(), {0.008, 0.039, 0.043, 1}},
        {"kivCyan", kivCyan(), {0.133, 0.827, 0.933, 1}},
        {"kivCyanLight", kivCyanLight(), {0.725, 0.984, 1.0, 1}},
        {"kivText", kivText(), {0.957, 0.988, 0.992, 1}},
        {"kivSubtext", kivSubtext(), {0.659, 0.847, 0.871, 1}},
        {"kivSecondaryText", kivSecondaryText(), {0.655, 0.725, 0.741, 1}},
        {"kivMuted", kivMuted(), {0.561, 0.745, 0.776, 1}},
        {"kivBorder", kivBorder(), {0.494, 0.914, 0.961, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectColour(c.colour, c.expected);
        // The colour must be stored as plain RGB, not in another spec that would only convert to
        // these values.
        EXPECT_EQ(c.colour.spec(), QColor::Rgb);
    }
    // Made once: every call hands out the same colour.
    EXPECT_EQ(&kivCyan(), &kivCyan());
}

TEST(KitPalette, OpacityMultipliesAColoursOwnOpacity) {
    const QColor faint = KIVTheme::withOpacity(KIVTheme::kivCyan(), 0.1);
    // Opacities multiply rather than replace: 0.1 from the first call times 0.24 gives 0.024, and
    // the RGB channels stay the cyan's.
    expectColour(KIVTheme::withOpacity(faint, 0.24), {0.133, 0.827, 0.933, 0.024});
    expectColour(KIVTheme::withOpacity(Qt::white, 0.08), {1, 1, 1, 0.08});
}

TEST(KitStatusBadge, TonesTextColoursAndFills) {
    using Tone = KIVStatusBadge::Tone;
    struct Case {
        Tone tone;
        const char* raw;
        Rgba text;
        Rgba fill;
    };
    const Case cases[] = {
        {Tone::good, "good", {0.725, 0.984, 1.0, 1}, {0.133, 0.827, 0.933, 0.16}},
        {Tone::warning, "warning", {1.0, 0.76, 0.36, 1}, {1.0, 0.62, 0.18, 0.15}},
        {Tone::neutral, "neutral", {0.655, 0.725, 0.741, 1}, {1, 1, 1, 0.08}},
        {Tone::danger, "danger", {1.0, 0.48, 0.48, 1}, {1.0, 0.22, 0.22, 0.14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        expectColour(KIVStatusBadge::textColor(c.tone), c.text);
        expectColour(KIVStatusBadge::fill(c.tone), c.fill);
        // The raw value round-trips both ways: tone to its lower-case name and that name back to
        // the same tone.
        EXPECT_EQ(rawValue(c.tone), QLatin1String(c.raw));
        EXPECT_EQ(fromRawValue<Tone>(QLatin1String(c.raw)), c.tone);
    }
    // Parsing is case sensitive, so a capitalised name gives no tone.
    EXPECT_EQ(fromRawValue<Tone>(QStringLiteral("Good")), std::nullopt);
}

// A tint changes the fill whatever its colour and outlines with its own opacity times
// 0.24; `interactive` changes only the shadow.
TEST(KitGlassPanel, TintAndInteractiveRules) {
    using namespace KIVKitStyle;
    expectColour(glassFill(false), {0.031, 0.098, 0.114, 0.62});
    expectColour(glassFill(true), {0.027, 0.067, 0.075, 0.7});
    expectColour(glassStroke(std::nullopt), {0.494, 0.914, 0.961, 0.12});
    // An opaque red tint has opacity 1, so its stroke is red at 1 × 0.24 = 0.24.
    expectColour(glassStroke(QColor(Qt::red)), {1, 0, 0, 0.24});
    expectColour(glassStroke(KIVTheme::withOpacity(KIVTheme::kivCyan(), 0.1)),
                 {0.133, 0.827, 0.933, 0.024});

    const Shadow interactive = glassShadow(true);
    const Shadow still = glassShadow(false);
    expectColour(interactive.color, {0, 0, 0, 0.18});
    EXPECT_EQ(interactive.radius, 14);
    expectColour(still.color, {0, 0, 0, 0.1});
    EXPECT_EQ(still.radius, 8);
    // Both shadows share one offset, four pixels straight down; only colour and radius differ.
    for (const Shadow& s : {interactive, still}) {
        EXPECT_EQ(s.offsetX, 0);
        EXPECT_EQ(s.offsetY, 4);
    }
}

TEST(KitGlassButton, ColoursAndScaleByProminenceAndPress) {
    using namespace KIVKitStyle;
    struct Case {
        bool prominent;
        bool pressed;
        Rgba label;
        Rgba fill;
        Rgba stroke;
        double scale;
    };
    const Case cases[] = {
        {true, false, {0.008, 0.039, 0.043, 1}, {0.133, 0.827, 0.933, 0.96}, {0, 0, 0, 0}, 1},
        // A prominent label keeps its colour while pressed; only the fill and scale change.
        {true, true, {0.008, 0.039, 0.043, 1}, {0.133, 0.827, 0.933, 0.82}, {0, 0, 0, 0}, 0.985},
        {false, false, {0.957, 0.988, 0.992, 0.92}, {1, 1, 1, 0.07}, {1, 1, 1, 0.1}, 1},
        {false, true, {0.957, 0.988, 0.992, 0.72}, {1, 1, 1, 0.12}, {1, 1, 1, 0.1}, 0.985},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "prominent " << c.prominent << " pressed " << c.pressed);
        expectColour(buttonLabelColor(c.prominent, c.pressed), c.label);
        expectColour(buttonFill(c.prominent, c.pressed), c.fill);
        // A transparent stroke has only its alpha checked, because its colour channels carry no
        // meaning.
        if (c.stroke.a > 0) {
            expectColour(buttonStroke(c.prominent), c.stroke);
        } else {
            EXPECT_EQ(buttonStroke(c.prominent).alpha(), 0);
        }
        EXPECT_DOUBLE_EQ(buttonScale(c.pressed), c.scale);
    }
}

// The glows end at 0.72 and 0.58 of the longer side.
TEST(KitBackground, GlowRadiiFollowTheLongerSide) {
    struct Case {
        QSizeF size;
        double topTrailing;
        double bottomLeading;
    };
    // Each radius comes from the longer side: 860×760 gives 0.72 × 860 = 619.2 and 0.58 × 860 =
    // 498.8; 460×620 uses 620; a 0×0 size gives 0 for both.
    const Case cases[] = {
        {{860, 760}, 619.2, 498.8},
        {{460, 620}, 446.4, 359.6},
        {{300, 1000}, 720, 580},
        {{0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        const KIVKitStyle::GlowRadii radii = KIVKitStyle::backgroundGlowRadii(c.size);
        EXPECT_NEAR(radii.topTrailing, c.topTrailing, 1e-9);
        EXPECT_NEAR(radii.bottomLeading, c.bottomLeading, 1e-9);
    }
}

// A sans-serif family with Cyrillic, and every weight asked for is the family's nearest.
TEST(KitFonts, FamilyHasCyrillicAndWeightsAreTheNearestItHas) {
    // On failure the message prints the family that was chosen.
    EXPECT_TRUE(QFontDatabase::writingSystems(KIVFonts::family()).contains(QFontDatabase::Cyrillic))
        << KIVFonts::family().toStdString();
    const QList<int> available = KIVFonts::availableWeights();
    ASSERT_FALSE(available.isEmpty());
    for (int wanted : {int(QFont::Normal), int(QFont::Medium), int(QFont::DemiBold),
                       int(QFont::Bold), int(QFont::Black)}) {
        SCOPED_TRACE(wanted);
        const int chosen = KIVFonts::weight(wanted);
        EXPECT_TRUE(available.contains(chosen));
        // Nearest means no available weight lies closer to the one wanted; a tie at the same
        // distance still passes.
        for (int other : available) EXPECT_GE(std::abs(other - wanted), std::abs(chosen - wanted));
    }
}

// The bundle's PNGs: present and readable gives the image; missing or undecodable gives none.
TEST(KitBundleImages, ReadsOnlyDecodablePngsOfTheResourcesFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A real 4×2 PNG of one colour, and beside it a file with a .png name holding only text, so a
    // present file and a decodable file are tested apart.
    QImage picture(4, 2, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0x60, 0xd0));
    ASSERT_TRUE(picture.save(folder.filePath(QStringLiteral("logo.png")), "PNG"));
    QFile broken(folder.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();

    const std::optional<QImage> logo = KIVBundleImages::bundleImage(QStringLiteral("logo"), folder.path());
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->size(), QSize(4, 2));
    // The read pixel must keep the exact colour written, so the image is decoded without any
    // colour change.
    EXPECT_EQ(logo->pixelColor(1, 1), QColor(0x20, 0x60, 0xd0));
    EXPECT_FALSE(KIVBundleImages::bundleImage(QStringLiteral("broken"), folder.path()).has_value());
    EXPECT_FALSE(KIVBundleImages::bundleImage(QStringLiteral("missing"), folder.path()).has_value());

    // A named image compiled into the program comes first; no picture at all gives no source.
    EXPECT_EQ(KIVBundleImages::source(QStringLiteral("kit-probe-picture")),
              QUrl(QStringLiteral("qrc:/images/kit-probe-picture.png")));
    EXPECT_TRUE(KIVBundleImages::source(QStringLiteral("no-such-picture")).isEmpty());
}

// The family is Inter, and each weight the screens ask for is drawn with that much ink:
// regular < medium < semibold < bold < black.
TEST(KitFonts, TheScreensWeightsAreDrawnDifferently) {
    EXPECT_EQ(KIVFonts::family().toStdString(), "Inter");
    const int weights[] = {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold, QFont::Black};
    double previous = 0;
    for (int wanted : weights) {
        SCOPED_TRACE(wanted);
        QFont font(KIVFonts::family());
        font.setPixelSize(24);
        font.setWeight(QFont::Weight(KIVFonts::weight(wanted)));
        QImage image(240, 40, QImage::Format_Grayscale8);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Вход в KIV"));
        }
        double ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            const uchar* line = image.constScanLine(y);
            // Each pixel adds its darkness from 0 (white) to 1 (black), so the sum grows with the
            // ink the weight lays down.
            for (int x = 0; x < image.width(); ++x) ink += (255 - line[x]) / 255.0;
        }
        // Each weight must lay down more than 4 % more ink than the one before it; previous starts
        // at 0, so the first weight needs only some ink.
        EXPECT_GT(ink, previous * 1.04) << "weight " << KIVFonts::weight(wanted);
        previous = ink;
    }
}

// Without the family the desktop's sans-serif with Cyrillic stands in.
TEST(KitFonts, TheFallbackIsTheDesktopsSansSerif) {
    // install must run before the fallback is read and before the application font is checked to
    // carry it.
    KIVFonts::install();
    EXPECT_EQ(KIVFonts::fallbackFamily().toStdString(), "DejaVu Sans");
    EXPECT_TRUE(QFontDatabase::writingSystems(KIVFonts::fallbackFamily()).contains(QFontDatabase::Cyrillic));
    EXPECT_TRUE(QGuiApplication::font().families().contains(KIVFonts::fallbackFamily()));
}

// The eased curve follows the spring it stands for, from exactly 0 to exactly 1.
TEST(KitMotion, EasingFollowsTheSpring) {
    struct Case {
        KIVMotion::Spring spring;
        int settleMs;  // when it stays within 0.1 % of its target
    } cases[] = {
        {{0.18, 0.85}, 255},  // the sign-in card's
        {{0.14, 0.85}, 198},  // the glass button's
        {{0.5, 0.6}, 946},
        {{0.3, 1.0}, 442},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spring.response << "/" << c.spring.dampingFraction);
        // The computed settle time may differ from the table's by up to 2 ms.
        const int settle = KIVMotion::settleMilliseconds(c.spring);
        EXPECT_NEAR(settle, c.settleMs, 2);
        // Settled from then on.
        for (int ms = settle; ms < settle + 500; ms += 7) {
            // The bound 0.0011 leaves a little room over the 0.1 % settle band; sampling every 7
            // ms covers the half second after settling.
            EXPECT_LT(std::abs(1 - KIVMotion::springValue(c.spring, ms / 1000.0)), 0.0011) << ms;
        }
        const QEasingCurve curve = KIVMotion::springEasing(c.spring);
        // Exact equality: the curve must start and end on 0 and 1, not just near them.
        EXPECT_EQ(curve.valueForProgress(0), 0);
        EXPECT_EQ(curve.valueForProgress(1), 1);
        double worst = 0;
        for (int i = 0; i <= 400; ++i) {
            const double p = i / 400.0;
            // Progress p stands for the time p × settle: with settle 255 ms, p = 0.5 is compared
            // with the spring at 0.1275 s.
            worst = std::max(worst, std::abs(curve.valueForProgress(p) - KIVMotion::springValue(c.spring, p * settle / 1000.0)));
        }
        EXPECT_LT(worst, 0.003);
    }
    // An underdamped spring overshoots a little; a critically damped one never does.
    double peak = 0;
    // Damping 0.85 is below 1, so the spring passes its target once; the peak is sought over the
    // first 400 ms.
    for (int ms = 0; ms < 400; ++ms) peak = std::max(peak, KIVMotion::springValue({0.18, 0.85}, ms / 1000.0));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.01);
    // Damping 1.0 is critical damping, so every sample over 800 ms stays at or below the target.
    for (int ms = 0; ms < 800; ++ms) EXPECT_LE(KIVMotion::springValue({0.3, 1.0}, ms / 1000.0), 1.0);
}
