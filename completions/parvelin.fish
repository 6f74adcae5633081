# fish completion for parvelin(1): the options; file names after the
# options that name a file; nothing after those that take other text; and
# no value after the switches.
#
# Installed as share/fish/vendor_completions.d/parvelin.fish, where fish
# looks for the completions that packages bring.

# The options, as `parvelin -h` lists them: those followed by a file name,
# those followed by other text, and the switches. Each is written with one
# dash (fish's old-style options).
set -l files dec enc keyfile keyout o
set -l texts key name
set -l switches fingerprint passphrase progress version

# No file names where no option asks for one.
complete -c parvelin -f
for option in $files
    complete -c parvelin -o $option -r -F
end
for option in $texts
    complete -c parvelin -o $option -x
end
for option in $switches
    complete -c parvelin -o $option
end
