/*
 * Gives runtime symbols default visibility; on Windows the macro is empty.
 */
#pragma once

#if defined(_WIN32)
#define ORZA_HOST_API
#else
#define ORZA_HOST_API __attribute__((visibility("default")))
#endif
