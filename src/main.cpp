/*
 * Program entry: passes the build's settings to the application's run.
 */
#include "app/run.h"
#include "config/build_settings.h"

int main() { ombrel::app::run(ombrel::config::build_settings()); }
