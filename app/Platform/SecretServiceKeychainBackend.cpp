// GLib before Qt: GDBus has members named like Qt's "signals" keyword macro.
#include <libsecret/secret.h>

#include "Platform/SecretServiceKeychainBackend.h"

#include <mutex>

namespace {

// libsecret's synchronous calls are made one at a time: the stores may be used from the
// main thread and from a worker at once.
std::mutex& backendMutex() {
    // A function-local static is built once, on first use, even when first reached from two
    // threads.
    static std::mutex m;
    return m;
}

const SecretSchema* itemSchema() {
    // Both attributes are strings; the entry with a null name ends the attribute list. The schema
    // is built once and its address handed to every call.
    static const SecretSchema schema = {
        "app.kiv.vpn.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// The status a failed call stands for. The error's text is not kept: it may quote values.
std::int32_t statusFor(GError* error) {
    // Unknown secret error codes and any other error domain count as internalComponent; failures
    // of the D-Bus connection, of I/O or of spawning the service count as notAvailable.
    std::int32_t status = KeychainStatus::internalComponent;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED: status = KeychainStatus::interactionNotAllowed; break;
            case SECRET_ERROR_NO_SUCH_OBJECT: status = KeychainStatus::itemNotFound; break;
            case SECRET_ERROR_ALREADY_EXISTS: status = KeychainStatus::duplicateItem; break;
            default: break;
        }
    } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
               error->domain == G_SPAWN_ERROR) {
        status = KeychainStatus::notAvailable;
    }
    // The error is freed here, so callers must not touch it after this call.
    g_error_free(error);
    return status;
}

struct Found {
    std::int32_t status = KeychainStatus::success;
    SecretService* service = nullptr;  // the shared instance: a borrowed reference kept alive
    GList* items = nullptr;            // owned SecretItem references

    Found() = default;
    Found(const Found&) = delete;
    Found& operator=(const Found&) = delete;
    // Drops each SecretItem reference in the list, then the service reference that search took.
    ~Found() {
        g_list_free_full(items, g_object_unref);
        if (service) g_object_unref(service);
    }
};

// Looks the items up without ever asking to unlock; secrets are loaded only on request
// and only for items that are already unlocked.
void search(Found& out, const QString& service, const QString& account, bool loadSecrets,
            bool unlock) {
    GError* error = nullptr;
    // Opening a session readies the service for transferring secrets, which the later secret loads
    // and writes rely on.
    out.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!out.service) {
        // A null service without an error still counts as notAvailable.
        out.status = error ? statusFor(error) : KeychainStatus::notAvailable;
        return;
    }
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    GHashTable* attributes = secret_attributes_build(itemSchema(), "service", serviceUtf8.constData(),
                                                     "account", accountUtf8.constData(), nullptr);
    // SECRET_SEARCH_ALL returns every matching item instead of only the first, so update and
    // remove act on duplicates too.
    int flags = SECRET_SEARCH_ALL;
    if (loadSecrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    if (unlock) flags |= SECRET_SEARCH_UNLOCK;
    out.items = secret_service_search_sync(out.service, itemSchema(), attributes,
                                           SecretSearchFlags(flags), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        out.status = statusFor(error);
        return;
    }
    // Success always means at least one item; an empty answer without an error is itemNotFound.
    out.status = out.items ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

bool anyLocked(GList* items) {
    for (GList* l = items; l; l = l->next) {
        if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
    }
    return false;
}

SecretValue* valueOf(const QByteArray& data) {
    return secret_value_new(data.constData(), gssize(data.size()), "application/octet-stream");
}

}  // namespace

KeychainBackend::CopyResult SecretServiceKeychainBackend::copyMatching(const QString& service,
                                                                      const QString& account,
                                                                      bool allowAuthenticationUI) {
    std::lock_guard lock(backendMutex());
    Found found;
    // Secrets are loaded by the search itself, so each returned item either carries its value or
    // is reported as locked.
    search(found, service, account, true, allowAuthenticationUI);
    if (found.status != KeychainStatus::success) return {found.status, std::nullopt};
    // The first unlocked item with a loaded secret wins; with one locked and one unlocked match,
    // the unlocked one's value is returned.
    for (GList* l = found.items; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item)) continue;
        SecretValue* value = secret_item_get_secret(item);
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes are copied into the QByteArray before the value is released.
        QByteArray data(bytes, qsizetype(length));
        secret_value_unref(value);
        return {KeychainStatus::success, std::move(data)};
    }
    // Items were found but none could be read, which is reported as the locked case rather than as
    // missing.
    return {KeychainStatus::interactionNotAllowed, std::nullopt};
}

std::int32_t SecretServiceKeychainBackend::update(const QString& service, const QString& account,
                                                  const QByteArray& data) {
    std::lock_guard lock(backendMutex());
    Found found;
    search(found, service, account, false, false);
    if (found.status != KeychainStatus::success) return found.status;
    // All items are checked before any is written, so a locked match leaves every item unchanged.
    if (anyLocked(found.items)) return KeychainStatus::interactionNotAllowed;
    SecretValue* value = valueOf(data);
    std::int32_t status = KeychainStatus::success;
    // One value object serves every item. The loop stops at the first failure, leaving items
    // written before it with the new value.
    for (GList* l = found.items; l && status == KeychainStatus::success; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value, nullptr, &error)) {
            status = error ? statusFor(error) : KeychainStatus::internalComponent;
        }
    }
    secret_value_unref(value);
    return status;
}

std::int32_t SecretServiceKeychainBackend::add(const QString& service, const QString& account,
                                               const QByteArray& data) {
    std::lock_guard lock(backendMutex());
    Found found;
    search(found, service, account, false, false);
    // A search success means a matching item already exists; any error other than itemNotFound,
    // such as notAvailable, is passed on.
    if (found.status == KeychainStatus::success) return KeychainStatus::duplicateItem;
    if (found.status != KeychainStatus::itemNotFound) return found.status;

    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        found.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    // New items go to the collection behind the default alias; none found without an error reads
    // as noDefaultKeychain.
    if (!collection) return error ? statusFor(error) : KeychainStatus::noDefaultKeychain;
    // A locked collection is refused rather than unlocked.
    if (secret_collection_get_locked(collection)) {
        g_object_unref(collection);
        return KeychainStatus::interactionNotAllowed;
    }
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    // The visible label joins the two attributes with a space, e.g. service "vpn" and account
    // "token" give "vpn token".
    const QByteArray label = serviceUtf8 + ' ' + accountUtf8;
    GHashTable* attributes = secret_attributes_build(itemSchema(), "service", serviceUtf8.constData(),
                                                     "account", accountUtf8.constData(), nullptr);
    SecretValue* value = valueOf(data);
    SecretItem* item = secret_item_create_sync(collection, itemSchema(), attributes, label.constData(),
                                               value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(collection);
    if (!item) return error ? statusFor(error) : KeychainStatus::internalComponent;
    // Only the outcome is needed, so the created item's reference is released at once.
    g_object_unref(item);
    return KeychainStatus::success;
}

std::int32_t SecretServiceKeychainBackend::remove(const QString& service, const QString& account) {
    std::lock_guard lock(backendMutex());
    Found found;
    search(found, service, account, false, false);
    if (found.status != KeychainStatus::success) return found.status;
    // As in update, one locked match refuses the whole removal before anything is deleted.
    if (anyLocked(found.items)) return KeychainStatus::interactionNotAllowed;
    for (GList* l = found.items; l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error)) {
            // The first failure ends the loop; items already deleted stay deleted.
            return error ? statusFor(error) : KeychainStatus::internalComponent;
        }
    }
    return KeychainStatus::success;
}

std::shared_ptr<KeychainBackend> systemKeychainBackend() {
    // One backend instance serves the whole process, created on the first call.
    static const std::shared_ptr<KeychainBackend> backend =
        std::make_shared<SecretServiceKeychainBackend>();
    return backend;
}
