// A process-wide instance of T built on first use and destroyed at process exit, in reverse
// order of construction relative to the other singletons and statics.
#pragma once

// Usage: CSingleton<CDownloadTaskQueue>::GetInstance(), or derive T from CSingleton<T> and call
// T::GetInstance(). The loggers sit below this layer and keep their own instances
// (logger/logger_instances.cc), built before and destroyed after every CSingleton. T needs a
// default constructor reachable by CSingleton (make CSingleton<T> a friend to keep it private).
template <typename T>
class CSingleton {
 public:
  // Returns the one instance, building it on the first call. The construction is guarded, so
  // a first call racing from two threads still builds a single instance.
  static T* GetInstance() {
    static T instance;
    return &instance;
  }

  CSingleton(const CSingleton&) = delete;
  CSingleton& operator=(const CSingleton&) = delete;

 protected:
  CSingleton() = default;
  ~CSingleton() = default;
};
