#!/usr/bin/env bash
# Placeholder until the browser suite lands.
echo "browser suite: not yet written"
