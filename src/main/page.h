// The page of links: the view engine over the built-in templates, the
// template functions, and the page handler.
#pragma once

#include <memory>

#include "view/engine.h"

std::unique_ptr<view::Engine> NewViewEngine();
void AddTemplateFunctions(view::Engine& engine);
