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

// Another store in place of the files, swapped in at run time (a fuzz target keeps its
// properties in memory). read gives the raw bytes of key (at most cap) or -1 when unset;
// write stores a checked value and returns 0. nullptr restores the files.
struct PropertyStore {
  int (*read)(const char *key, char *buf, int cap);
  int (*write)(const char *key, const char *value);
};
void property_set_store(const PropertyStore *store);
