#pragma once

// Symbols are hidden by default; the framework libraries mark their public
// entities with this.
#define KELBRIN_EXPORT __attribute__((visibility("default")))
