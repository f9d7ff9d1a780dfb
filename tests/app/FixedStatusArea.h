/*
 * A status area whose availability the test fixes at construction and can flip later, which
 * signals availableChanged.
 */
#pragma once

// A status area whose presence the test sets.

#include "Shell/KIVStatusArea.h"

class FixedStatusArea : public KIVStatusArea {
public:
    explicit FixedStatusArea(bool available) : available_(available) {}

    bool available() const override { return available_; }
    void setAvailable(bool available) {
        // An unchanged value returns early, so listeners hear only real changes.
        if (available_ == available) return;
        available_ = available;
        emit availableChanged();
    }

private:
    bool available_;
};
