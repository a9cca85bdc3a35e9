import os
import sys

# kwaudio, the tests' audio helpers, sits beside this file.
sys.path.insert(0, os.path.dirname(__file__))
