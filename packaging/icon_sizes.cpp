// Writes the application icon at the hicolor theme's sizes:
//   zentil_icon_sizes <icon.png> <output folder> <name> <size>...
// gives <output folder>/hicolor/<size>x<size>/apps/<name>.png for each size.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <string>

// Exits with 2 for wrong usage and 1 when loading, scaling or saving fails. The first failing size
// ends the loop, and icons already written stay on disk.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <icon.png> <output folder> <name> <size>...\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (source == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
    g_error_free(error);
    return 1;
  }
  int status = 0;
  for (int i = 4; i < argc && status == 0; ++i) {
    // The folder name is rebuilt from the parsed number, so "048" lands in 48x48.
    const int size = std::stoi(argv[i]);
    const std::string edge = std::to_string(size);
    const std::filesystem::path dir = std::filesystem::path(argv[2]) / "hicolor" / (edge + "x" + edge) / "apps";
    std::filesystem::create_directories(dir);
    // Width and height are both set to size, so a source that is not square comes out distorted.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    const std::string file = (dir / (std::string(argv[3]) + ".png")).string();
    // A null image skips the save and leaves error null, which is why the message has a fallback
    // text.
    if (scaled == nullptr || !gdk_pixbuf_save(scaled, file.c_str(), "png", &error, nullptr)) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), error != nullptr ? error->message : "cannot scale");
      if (error != nullptr) g_error_free(error);
      status = 1;
    }
    if (scaled != nullptr) g_object_unref(scaled);
  }
  g_object_unref(source);
  return status;
}
