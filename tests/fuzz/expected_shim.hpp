// Only for the fuzz build: clang 14 cannot compile libstdc++ 12's <expected>, so this gives
// the reader the small part of std::expected it uses. Force-included before anything else.
#pragma once
#include <expected>  // empty under clang 14; defines the feature macro elsewhere
#ifndef __cpp_lib_expected
#include <utility>
#include <variant>

namespace std {

template <typename E>
class unexpected {
  public:
    explicit unexpected(E e) : e_(std::move(e)) {}
    E& error() & { return e_; }
    E&& error() && { return std::move(e_); }

  private:
    E e_;
};
template <typename E>
unexpected(E) -> unexpected<E>;

template <typename T, typename E>
class expected {
  public:
    using value_type = T;
    expected() : v_(std::in_place_index<0>) {}
    template <typename U = T>
    expected(U&& u) : v_(std::in_place_index<0>, std::forward<U>(u)) {}
    template <typename G>
    expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}
    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return std::get<0>(v_); }
    const T& operator*() const { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    E& error() { return std::get<1>(v_); }
    const E& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, E> v_;
};

template <typename E>
class expected<void, E> {
  public:
    using value_type = void;
    expected() = default;
    template <typename G>
    expected(unexpected<G> u) : e_(std::move(u).error()), ok_(false) {}
    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const E& error() const { return e_; }

  private:
    E e_{};
    bool ok_ = true;
};

}  // namespace std
#endif
