#pragma once

#include <QString>

// Where the application finds the privileged helper. The shipped program uses these
// defaults; tests build their own value.
struct KIVHelperPaths {
    QString socketPath = QStringLiteral("/var/run/kiv-helper.sock");
};
