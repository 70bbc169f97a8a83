// EXPECT_THROW_MSG(statement, type, message), fmt's form: the statement throws `type` (or
// a type derived from it) and what() is exactly `message`. A failure says what came
// instead: no exception, another message, or another exception.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

namespace tabulon::testing {

// What an exception that is not the expected one says about itself.
inline std::string DescribeException(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return std::string(typeid(e).name()) + ": \"" + e.what() + "\"";
  } catch (...) {
    return "something that is no std::exception";
  }
}

template <class Expected, class Statement>
::testing::AssertionResult ThrowsWithMessage(Statement&& statement, std::string_view message) {
  try {
    statement();
  } catch (const Expected& e) {
    if (std::string_view(e.what()) == message)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "throws the message \"" << e.what() << "\"\n  instead of \"" << message << "\"";
  } catch (...) {
    return ::testing::AssertionFailure()
           << "throws another exception, " << DescribeException(std::current_exception());
  }
  return ::testing::AssertionFailure() << "throws nothing; expected \"" << message << "\"";
}

} // namespace tabulon::testing

#define EXPECT_THROW_MSG(statement, type, message)                                                 \
  EXPECT_TRUE(::tabulon::testing::ThrowsWithMessage<type>([&] { statement; }, (message)))          \
      << "  statement: " #statement "\n"
