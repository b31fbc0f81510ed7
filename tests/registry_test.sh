#!/usr/bin/env bash
echo "registry test not written yet"
