// The fixture the file-layer tests share: no open filter or hook left from
// another test, lazily closed files really closed after each one, and a
// temporary folder to make files in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pelikram/files/filelayer.h"
#include "support/temp_dir.h"

namespace pk_test {

class FileLayerFixture : public testing::Test {
 protected:
  void SetUp() override {
    pk::set_OPEN_hook(nullptr, true, true, nullptr);
    pk::clear_OPEN_hook();
  }
  void TearDown() override {
    pk::close_lazy_files();
    pk::set_OPEN_hook(nullptr, true, true, nullptr);
  }
  // A file of the temporary folder with the given content.
  std::string make(const std::string& name, const std::string& content = "content") {
    write_file(dir.file(name), content);
    return dir.file(name);
  }
  TempDir dir;
};

}  // namespace pk_test
