#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tavrel {

// What went wrong, in words a user can read ("cannot open out.avi: No such file or directory").
struct Error {
    std::string message;
};

// A value or an Error. Parts return this; only the COM layer turns failures into HRESULTs.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<T>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<T>(std::move(state_));
    }
    const T& value() const& {
        assert(ok());
        return std::get<T>(state_);
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }

    const Error& error() const {
        assert(!ok());
        return std::get<Error>(state_);
    }

  private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(failed_);
        return error_;
    }

  private:
    Error error_;
    bool failed_ = false;
};

// Returns the error of `expr` from the enclosing function, or yields its value.
#define TAVREL_TRY(expr)                                                                  \
    ({                                                                                    \
        auto tavrel_try_result_ = (expr);                                                 \
        if (!tavrel_try_result_.ok()) return ::tavrel::Error{tavrel_try_result_.error()}; \
        std::move(tavrel_try_result_).value();                                            \
    })
#define TAVREL_TRY_VOID(expr)                                            \
    do {                                                                 \
        auto tavrel_try_result_ = (expr);                                \
        if (!tavrel_try_result_.ok()) return tavrel_try_result_.error(); \
    } while (0)

}  // namespace tavrel
