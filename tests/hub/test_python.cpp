// The hub against an independent client: Python's websockets (Debian's package).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "cliente_ws.h"
#include "tests/apoio/plataforma.h"

#if DAVU_TESTES_COM_PYTHON

TEST(ClientePython, WebsocketsDoDebian) {
    const char* python = "/usr/bin/python3";
    // Both come with the install script: without them the test fails.
    ASSERT_TRUE(std::filesystem::exists(python)) << python << " is missing";
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets'"), 0) << "python3-websockets is missing";
    teste::HubTeste h;
    const std::string script = std::string(DAVU_DIR_FONTE) + "/tests/hub/cliente_websockets.py";
    const std::string cmd = std::string(python) + " " + script + " " + std::to_string(h.porta()) + " " + teste::CHAVE +
                            " " + teste::ORIGEM + " 2>&1";
    std::string saida;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) saida.append(buf, n);
    const int estado = pclose(p);
    EXPECT_EQ(estado, 0) << saida;
}

#endif
