#include "app/run.h"

int main() { ombrel::app::run(); }
