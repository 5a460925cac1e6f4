// A program built as uninstall.exe is, with cairo and GLib delay-loaded: each library loads at
// the first call of one of its functions, and that first call reaches the function with every
// argument intact (registers, vector registers, the stack, a variadic call's vector count).
#include <cairo.h>
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

bool Loaded(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(DelayLoad, TheLibraryLoadsAtTheFirstCall) {
  ASSERT_FALSE(Loaded("libcairo.so.2"));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 3);
  EXPECT_TRUE(Loaded("libcairo.so.2"));
  EXPECT_EQ(cairo_image_surface_get_width(surface), 4);
  EXPECT_EQ(cairo_image_surface_get_height(surface), 3);
  cairo_surface_destroy(surface);
  EXPECT_FALSE(Loaded("libglib-2.0.so.0"));
}

TEST(DelayLoad, FloatingPointArgumentsReachTheFunction) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  // Four doubles in vector registers, on the function's first call.
  cairo_set_source_rgba(cr, 0.25, 0.5, 0.75, 0.125);
  double r = 0, g = 0, b = 0, a = 0;
  ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(r, 0.25);
  EXPECT_EQ(g, 0.5);
  EXPECT_EQ(b, 0.75);
  EXPECT_EQ(a, 0.125);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST(DelayLoad, VariadicArgumentsOnRegistersAndStackReachTheFunction) {
  // Nine integer arguments (three on the stack) and two doubles, counted in %al.
  gchar* text =
      g_strdup_printf("%d %d %d %d %d %d %d %d %.2f %.1f", 1, 2, 3, 4, 5, 6, 7, 8, 2.5, 0.5);
  EXPECT_STREQ(text, "1 2 3 4 5 6 7 8 2.50 0.5");
  g_free(text);
}

TEST(DelayLoad, ThreadsMakingTheFirstCallTogetherAllReachTheFunction) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      results[i] = g_ascii_strtod("2.5", nullptr);
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (std::thread& t : threads) t.join();
  for (double result : results) EXPECT_EQ(result, 2.5);
}

}  // namespace
