// The sandbox's sources of time and randomness, behind small interfaces so tests can fix them.
// Owns Clock, Random and their system and test implementations, and the RFC 3339 formatter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace keld::sandbox {

/// A moment on the wall clock.
using Time = std::chrono::system_clock::time_point;

/// Where the service reads the current time (expiry, timestamps, device codes).
class Clock {
 public:
  virtual ~Clock() = default;
  /// The current time.
  virtual Time Now() const = 0;
};

/// The system's wall clock.
class SystemClock final : public Clock {
 public:
  Time Now() const override { return std::chrono::system_clock::now(); }
};

/// A clock that moves only when told; safe to read and move from several threads.
class FakeClock final : public Clock {
 public:
  /// Starts at `start`.
  explicit FakeClock(Time start) : ns_(start.time_since_epoch().count()) {}
  Time Now() const override { return Time(Time::duration(ns_.load())); }
  /// Moves the clock forward by d.
  void Advance(Time::duration d) { ns_ += d.count(); }

 private:
  std::atomic<Time::duration::rep> ns_;
};

/// Where the service draws random bytes (passwords, IDs, codes, personas).
class Random {
 public:
  virtual ~Random() = default;
  /// Fills out with random bytes.
  virtual void Fill(std::span<std::uint8_t> out) = 0;

  /// A uniformly drawn number in [0, n); 0 when n is 0 or 1.
  std::uint64_t Below(std::uint64_t n);
  /// A text of `length` characters, each drawn uniformly from `alphabet`.
  std::string Text(std::size_t length, std::string_view alphabet);
};

/// The kernel's CSPRNG (getrandom).
class SystemRandom final : public Random {
 public:
  void Fill(std::span<std::uint8_t> out) override;
};

/// A repeatable stream (SplitMix64) for tests and fixtures; never for real secrets.
class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  void Fill(std::span<std::uint8_t> out) override;

 private:
  std::uint64_t state_;
};

/// t in UTC as RFC 3339 with whole seconds: "2025-03-01T12:00:00Z".
std::string FormatRFC3339(Time t);

}  // namespace keld::sandbox
