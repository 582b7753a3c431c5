// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The library's symbols are hidden by default; public entities carry this.
/// @ingroup startup
#define FFWRAPPER_API __attribute__((visibility("default")))
