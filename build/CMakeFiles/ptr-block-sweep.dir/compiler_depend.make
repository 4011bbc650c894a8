# Empty compiler generated dependencies file for ptr-block-sweep.
# This may be replaced when dependencies are built.
