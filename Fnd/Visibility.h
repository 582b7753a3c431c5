// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Symbols are hidden by default; the framework libraries mark their public
/// entities with this.
/// @ingroup framework
#define KELBRIN_EXPORT __attribute__((visibility("default")))
