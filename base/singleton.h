// One process-wide instance of T, made on first use (thread-safe) and destroyed at exit.
#pragma once

namespace Kx {

template <typename T>
class KxSingleton {
 public:
  static T& Instance() {
    static T instance;
    return instance;
  }

  virtual ~KxSingleton() = default;

 protected:
  KxSingleton() = default;
  KxSingleton(const KxSingleton&) = delete;
  KxSingleton& operator=(const KxSingleton&) = delete;
};

}  // namespace Kx
