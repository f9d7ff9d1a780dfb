/*
 * Finds application images by name in two places: PNGs compiled into the Qt resources under
 * :/images/, and PNG files in the bundle's resources folder. source() tries the compiled image
 * first, then the bundle file, and returns an empty URL when neither one decodes. Nothing is
 * cached, so each call checks the files and decodes again.
 */
#include "Views/Kit/KIVBundleImages.h"

#include "Platform/BundleInfo.h"

#include <QDir>
#include <QFile>

namespace KIVBundleImages {
namespace {

QString bundleImagePath(const QString& name, const QString& folder) {
    return QDir(folder).filePath(name + QStringLiteral(".png"));
}

}  // namespace

QString namedImagePath(const QString& name) {
    return QStringLiteral(":/images/%1.png").arg(name);
}

std::optional<QImage> bundleImage(const QString& name, const QString& resourcesFolder) {
    const QString path = bundleImagePath(name, resourcesFolder);
    // A missing file returns nothing without trying a decode.
    if (!QFile::exists(path)) return std::nullopt;
    QImage image;
    if (!image.load(path, "png")) return std::nullopt;
    return image;
}

std::optional<QImage> bundleImage(const QString& name) {
    const std::optional<QString> folder = BundleInfo::resourcesDirectory();
    // With no resources folder there is nothing to look in.
    if (!folder) return std::nullopt;
    return bundleImage(name, *folder);
}

QUrl source(const QString& name) {
    const QString named = namedImagePath(name);
    // The image is decoded, not only found, so a resource that exists but is corrupt falls through
    // to the bundle.
    if (QFile::exists(named) && !QImage(named, "png").isNull()) {
        // "qrc" + ":/images/name.png" forms the qrc: URL by which QML loads a resource.
        return QUrl(QStringLiteral("qrc") + named);
    }
    const std::optional<QString> folder = BundleInfo::resourcesDirectory();
    // The same decode check as above, applied to the bundle file before its URL is returned.
    if (folder && bundleImage(name, *folder)) {
        return QUrl::fromLocalFile(bundleImagePath(name, *folder));
    }
    return {};
}

}  // namespace KIVBundleImages
