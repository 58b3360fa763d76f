#pragma once

#include <utility>

// Early return for std::expected: evaluates to the value, or returns the
// error from the enclosing function. GCC 12 lacks and_then/transform.
#define HM_TRY(expr)                                                  \
    ({                                                                \
        auto&& hm_try_result_ = (expr);                               \
        if (!hm_try_result_)                                          \
            return std::unexpected(std::move(hm_try_result_).error()); \
        std::move(hm_try_result_).value();                            \
    })

// For expected<void, E>.
#define HM_TRY_VOID(expr)                                             \
    do {                                                              \
        auto&& hm_try_result_ = (expr);                               \
        if (!hm_try_result_)                                          \
            return std::unexpected(std::move(hm_try_result_).error()); \
    } while (0)
