#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

// The pictures of the application (such as "kiv-logo-header"), by name without extension.
namespace KIVBundleImages {

// The application's named images: PNG files compiled into the program under :/images/.
QString namedImagePath(const QString& name);

// The PNG "<name>.png" of the bundle's resources folder (or of `resourcesFolder`); nothing
// when there is no such file or it cannot be decoded.
std::optional<QImage> bundleImage(const QString& name);
std::optional<QImage> bundleImage(const QString& name, const QString& resourcesFolder);

// Where BundleImage shows `name` from: a named image first, else the bundle's PNG; an empty
// URL when there is neither. Looked up on every call, nothing is cached.
QUrl source(const QString& name);

}  // namespace KIVBundleImages
