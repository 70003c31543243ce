#pragma once

// Configuration that points the server at a scripted chat service: provider "fake" with the
// model "fake-model" (the default), its key in auth.json, and the command "greet".

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_io.h"
#include "core/paths.h"

namespace agentry::testing {

inline void write_provider_config(const Paths& paths, const std::string& base_url) {
  const json config = {
      {"model", "fake/fake-model"},
      {"provider",
       {{"fake",
         {{"name", "Fake"},
          {"npm", "@ai-sdk/openai-compatible"},
          {"options", {{"baseURL", base_url}}},
          {"models", {{"fake-model", {{"name", "Fake Model"}, {"limit", {{"context", 32000}, {"output", 4096}}}}}}}}}}},
      {"command", {{"greet", {{"template", "Greet $1, $2."}, {"description", "Greets someone"}}}}}};
  const json auth = {{"fake", {{"type", "api"}, {"key", "sk-fake"}}}};
  std::filesystem::create_directories(paths.config_dir());
  std::filesystem::create_directories(paths.data_dir());
  std::ofstream(paths.config_file()) << config.dump(2);
  std::ofstream(paths.auth_file()) << auth.dump(2);
}

}  // namespace agentry::testing
