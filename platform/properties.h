// Stand-in for the platform system properties: one file per property under
// $PLATFORM_ROOT/dev/__properties__/, written atomically and read afresh on every get
// so that separate processes share them.
#pragma once

constexpr int PROPERTY_KEY_MAX = 32;    // a name is at most 31 characters
constexpr int PROPERTY_VALUE_MAX = 92;  // a value is at most 91 characters

// Copies the value (or default_value when unset) into value, which must hold
// PROPERTY_VALUE_MAX bytes. Returns the length copied; 0 when unset with no default.
int property_get(const char *key, char *value, const char *default_value);

// 0 on success; -1 when the name or value is too long, the name is empty or has a '/',
// or the write failed. Nothing is written on failure.
int property_set(const char *key, const char *value);

// The folder that holds the property files (mapped through PLATFORM_ROOT).
const char *property_dir();
