#pragma once

// Integer division rounding toward minus infinity (b > 0), for times before an epoch and
// coordinates left of an origin.
template <class T>
constexpr T FloorDiv(T a, T b) {
  const T q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
