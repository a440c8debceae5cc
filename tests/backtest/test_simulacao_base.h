#pragma once
// A tick base for the simulation tests: a folder of the test process (so
// parallel test runs never share files), filled per test with the project's
// own ".dvt" writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "validador/compactar_base.h"

namespace davu {

struct SerieTeste {
    std::string sym;
    std::vector<int64_t> epochs;
    std::vector<int64_t> precos;
};

inline std::string pasta_base_de_teste() {
    return (std::filesystem::temp_directory_path() / ("davu_sim_" + std::to_string(::getpid()))).string();
}

class BaseDeTeste : public ::testing::Test {
protected:
    void escrever(const std::vector<SerieTeste>& series) {
        std::filesystem::create_directories(pasta_base_de_teste());
        for (const SerieTeste& s : series) {
            const std::string caminho = (std::filesystem::path(pasta_base_de_teste()) / (s.sym + ".dvt")).string();
            gravar_dvt(caminho, s.sym, s.epochs, s.precos, 2);
            escritos_.insert(caminho);
        }
    }
    void TearDown() override {
        for (const std::string& c : escritos_) std::filesystem::remove(c);
        std::error_code ec;
        std::filesystem::remove(pasta_base_de_teste(), ec);  // only when empty
    }

private:
    std::set<std::string> escritos_;
};

}  // namespace davu
