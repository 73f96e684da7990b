// Visibility of the platform layer's own API (its shared library hides the rest).
#pragma once

#define PLAT_API __attribute__((visibility("default")))
