/*
 * Hosts one QML view for a test. The constructor builds an engine with the program's view modules
 * and a child context for the view's names; load() or loadFromModule() compiles a component, and
 * create() turns it into the root object. A root that is a bare item is placed in a window that
 * the harness creates and deletes itself. Engine warnings and failed loads collect in a list that
 * errors() joins. Lookups walk both the object tree and the visual tree, and input goes through
 * QTest to the window, so show() waits for it to be exposed and focused first.
 */
#include "ViewHarness.h"
#include "WaitUntil.h"

#include "Views/KIVViews.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
#include <QTest>


namespace {

// Depth-first search by objectName, object children before visual children; the seen set keeps an
// object reached both ways from being visited twice.
QObject* findIn(QObject* node, const QString& name, QSet<QObject*>& seen) {
    if (!node || seen.contains(node)) return nullptr;
    seen.insert(node);
    if (node->objectName() == name) return node;
    for (QObject* child : node->children()) {
        if (QObject* hit = findIn(child, name, seen)) return hit;
    }
    // Delegates and a control's parts are visual children without being object children.
    if (auto* item = qobject_cast<QQuickItem*>(node)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* hit = findIn(child, name, seen)) return hit;
        }
    }
    return nullptr;
}

// One line per error, as QQmlError::toString() formats it.
QString describe(const QList<QQmlError>& errors) {
    QStringList lines;
    for (const QQmlError& error : errors) lines.append(error.toString());
    return lines.join(u'\n');
}

}  // namespace

ViewHarness::ViewHarness() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    engine_ = std::make_unique<QQmlEngine>();
    // Makes the program's view modules importable before any component compiles.
    KIVViews::install(*engine_);
    // Every warning from now on, binding errors during the test included, adds to errors_; the
    // lambda has no context object, which is why the destructor resets the engine before the
    // harness goes.
    QObject::connect(engine_.get(), &QQmlEngine::warnings,
                     [this](const QList<QQmlError>& warnings) { errors_.append(describe(warnings)); });
    // Names set on this child context reach the view created in it and leave the engine's root
    // context untouched.
    context_ = new QQmlContext(engine_->rootContext(), engine_.get());
}

ViewHarness::~ViewHarness() {
    // The view goes before its window and both before their engine; a Window root is deleted once,
    // since ownsWindow_ is set only for a window the harness made.
    delete root_.data();
    if (ownsWindow_) delete window_.data();
    engine_.reset();
    // The renderer frees the textures of images that went with the view at its next frame;
    // after the last view there is none, and they would outlive the test. Images Qt's image
    // cache keeps after their window keep their textures: the window drops the cache's
    // unused images first. Then one frame.
    {
        QQuickWindow flush;
        flush.resize(1, 1);
        flush.releaseResources();
        flush.grabWindow();
    }
    // Whatever the view released with deleteLater goes now, not after the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ViewHarness::setContextProperty(const QString& name, QObject* object) {
    context_->setContextProperty(name, object);
}

void ViewHarness::setContextProperty(const QString& name, const QVariant& value) {
    context_->setContextProperty(name, value);
}

bool ViewHarness::load(const QUrl& url, const QVariantMap& initialProperties,
                       std::optional<QSize> windowSize) {
    // PreferSynchronous compiles a local file at once; a network URL may still be loading, which
    // create() waits for.
    QQmlComponent component(engine_.get(), url, QQmlComponent::PreferSynchronous);
    return create(component, initialProperties, windowSize);
}

bool ViewHarness::loadFromModule(const QString& uri, const QString& typeName,
                                 const QVariantMap& initialProperties,
                                 std::optional<QSize> windowSize) {
    // Qt 6.4 has no QQmlComponent::loadFromModule; a one-line document does the same.
    QQmlComponent component(engine_.get());
    // For "KIV.Shell" and "MainWindow" the document is "import KIV.Shell" then "MainWindow {}";
    // the made-up URL makes errors name the type.
    component.setData(QStringLiteral("import %1\n%2 {}\n").arg(uri, typeName).toUtf8(),
                      QUrl(QStringLiteral("qrc:/ViewHarness/%1.qml").arg(typeName)));
    return create(component, initialProperties, windowSize);
}

bool ViewHarness::create(QQmlComponent& component, const QVariantMap& initialProperties,
                         std::optional<QSize> windowSize) {
    // One view per harness: a second load fails and leaves the first in place.
    if (root_) {
        errors_.append(QStringLiteral("ViewHarness: a view is already loaded"));
        return false;
    }
    if (component.isLoading()) {
        // If this wait times out, the component is not ready and the branch below reports its
        // errors.
        waitUntil([&component] { return !component.isLoading(); });
    }
    if (!component.isReady()) {
        errors_.append(describe(component.errors()));
        return false;
    }
    QObject* object = component.createWithInitialProperties(initialProperties, context_);
    if (!object) {
        errors_.append(describe(component.errors()));
        return false;
    }
    // C++ ownership keeps the engine's garbage collector from deleting the root; the destructor
    // deletes it.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    root_ = object;

    if (auto* window = qobject_cast<QQuickWindow*>(object)) {
        window_ = window;
        if (windowSize) window->resize(*windowSize);
    } else if (auto* item = qobject_cast<QQuickItem*>(object)) {
        window_ = new QQuickWindow;
        ownsWindow_ = true;
        item->setParentItem(window_->contentItem());
        // The size comes from windowSize, else the item's size, else its implicit size: an item of
        // 0×0 with implicit 320×200 gets a 320×200 window, and the item is resized to fill it.
        QSize size = windowSize.value_or(QSize(qRound(item->width()), qRound(item->height())));
        if (size.isEmpty()) size = QSize(qRound(item->implicitWidth()), qRound(item->implicitHeight()));
        window_->resize(size);
        item->setSize(size);
    } else {
        errors_.append(QStringLiteral("ViewHarness: the view is neither an item nor a window"));
        return false;
    }
    show();
    return true;
}

void ViewHarness::show() {
    window_->show();
    window_->requestActivate();
    // Key events go to the active window's focus item.
    const bool ready = waitUntil([this] {
        return window_->isExposed() && QGuiApplication::focusWindow() == window_.data();
    });
    if (!ready) errors_.append(QStringLiteral("ViewHarness: the window never became active"));
}

// Joins everything collected since construction; nothing clears the list.
QString ViewHarness::errors() const {
    return errors_.join(u'\n');
}

QObject* ViewHarness::find(const QString& objectName) const {
    QSet<QObject*> seen;
    // Popups and other items may hang under the window or its content item rather than the root,
    // so those are searched after it; the shared seen set skips anything already visited.
    if (QObject* hit = findIn(root_, objectName, seen)) return hit;
    if (!window_) return nullptr;
    if (QObject* hit = findIn(window_, objectName, seen)) return hit;
    return findIn(window_->contentItem(), objectName, seen);
}

QQuickItem* ViewHarness::findItem(const QString& objectName) const {
    return qobject_cast<QQuickItem*>(find(objectName));
}

QVariant ViewHarness::property(const QString& objectName, const char* name) const {
    QObject* object = find(objectName);
    return object ? object->property(name) : QVariant();
}

// A window already deleted gives a null image, which pixelAt reports as an invalid colour.
QImage ViewHarness::grab() {
    return window_ ? window_->grabWindow() : QImage();
}

QColor ViewHarness::pixelAt(QPointF windowPoint) {
    const QImage image = grab();
    // Window points are logical: at a device pixel ratio of 2, the point (10.3, 5) reads pixel
    // (21, 10).
    const QPoint pixel = (windowPoint * image.devicePixelRatio()).toPoint();
    if (!image.valid(pixel)) return QColor();
    return image.pixelColor(pixel);
}

QColor ViewHarness::pixelAt(const QString& objectName, std::optional<QPointF> itemPoint) {
    QQuickItem* item = findItem(objectName);
    if (!item) return QColor();
    // Mapping to the scene turns item coordinates into the window's, so the default reads the
    // item's centre.
    return pixelAt(item->mapToScene(itemPoint.value_or(QPointF(item->width() / 2, item->height() / 2))));
}

void ViewHarness::click(QPointF windowPoint, Qt::MouseButton button,
                        Qt::KeyboardModifiers modifiers) {
    // The point is rounded to whole logical pixels before the click.
    QTest::mouseClick(window_, button, modifiers, windowPoint.toPoint());
}

bool ViewHarness::click(const QString& objectName) {
    QQuickItem* item = findItem(objectName);
    // An item of another window would be clicked at a point of this one, so it is refused.
    if (!item || !item->isVisible() || item->window() != window_) return false;
    click(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
    return true;
}

void ViewHarness::hover(QPointF windowPoint) {
    QTest::mouseMove(window_, windowPoint.toPoint());
}

bool ViewHarness::hover(const QString& objectName) {
    QQuickItem* item = findItem(objectName);
    if (!item || !item->isVisible() || item->window() != window_) return false;
    hover(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
    return true;
}

QList<QQuickItem*> ViewHarness::openPopups() const {
    QList<QQuickItem*> popups;
    if (!window_) return popups;
    // A window's popups are drawn by items of its overlay, a layer over its content.
    for (QQuickItem* layer : window_->contentItem()->childItems()) {
        // Matched by class name with inherits(), which needs no header of those classes.
        if (!layer->inherits("QQuickOverlay")) continue;
        for (QQuickItem* item : layer->childItems()) {
            // Only visible popup items count, so a closed popup still under the overlay is left
            // out.
            if (item->isVisible() && item->inherits("QQuickPopupItem")) popups << item;
        }
    }
    return popups;
}

void ViewHarness::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window_, key, modifiers);
}

void ViewHarness::typeText(const QString& text) {
    // Each QChar goes separately, so a character outside the Basic Multilingual Plane is sent as
    // two surrogate halves.
    for (const QChar c : text) {
        // keyClicks() only knows Latin-1 keys; a character event carries any text.
        QTest::sendKeyEvent(QTest::Click, window_, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

bool ViewHarness::waitUntil(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) {
    // Forwards to the shared waitUntil, with the same default timeout.
    return ::waitUntil(condition, timeout);
}
