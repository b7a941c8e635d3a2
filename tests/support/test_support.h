#pragma once

#include <QTest>

// QVERIFY and QCOMPARE return from the function, which a coroutine may not do.
#define CO_VERIFY(statement)                                                                    \
    do {                                                                                        \
        if (!QTest::qVerify(static_cast<bool>(statement), #statement, "", __FILE__, __LINE__)) \
            co_return;                                                                          \
    } while (false)

#define CO_COMPARE(actual, expected)                                                         \
    do {                                                                                     \
        if (!QTest::qCompare(actual, expected, #actual, #expected, __FILE__, __LINE__))     \
            co_return;                                                                       \
    } while (false)

// A condition gets 20 s where QtTest gives 5: a sanitized build on a loaded machine draws and answers many times
// slower than on an idle one, and a wait still ends as soon as its condition holds.
#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), 20000)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), 20000)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT((expr), expected, 20000)

#include "core/failures.h"

#include <QCoroTask>
#include <QString>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace test {

// `before`, then 200 KB of lists nested 100,000 levels deep, then `after`. With a member after it, a reader that
// builds the whole tree copies it recursively as the enclosing object grows, and overflows any thread's stack.
inline std::string deeplyNested(std::string_view before, std::string_view after)
{
    constexpr std::size_t kLevels = 100'000;
    std::string text(before);
    text.append(kLevels, '[');
    text.append(kLevels, ']');
    text.append(after);
    return text;
}

namespace detail {
template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> *result,
                    std::exception_ptr *failure, bool *done, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result->emplace(true);
        } else {
            result->emplace(co_await std::move(task));
        }
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
    loop->quit();
}
} // namespace detail

// Runs a task to completion in a nested event loop and returns its result or rethrows its failure.
// (QCoro::waitFor of this QCoro version never returns when the task throws.)
template<typename T>
T wait(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    bool done = false;
    (void)detail::drive(std::move(task), &result, &failure, &done, &loop);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Runs a task to completion and gives the text a screen would show for its failure; "" when it succeeded.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        (void)wait(std::move(task));
    } catch (...) {
        return failureText(std::current_exception());
    }
    return {};
}

} // namespace test
