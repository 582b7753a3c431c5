#pragma once

// The library's symbols are hidden by default; public entities carry this.
#define FFWRAPPER_API __attribute__((visibility("default")))
