#pragma once
namespace plataforma {
int run(int argc, char** argv);
}
