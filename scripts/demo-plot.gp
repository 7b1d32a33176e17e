# Plots what examples/demo.pd recorded. scripts/demo.sh sets `data` (a text file with one row per
# sample: phase, loop position, loop start, loop end) and `out` (the PNG to write).
set terminal pngcairo size 960,560 font "Sans,11" noenhanced
set output out
set multiplot layout 2,1 title "trenzel~ (examples/demo.pd): the two outlets, sample by sample"
set key outside right top
set autoscale xfix
set grid ytics lc rgb "#dddddd"
set lmargin 10
set rmargin 22

set ylabel "outlet 1"
set yrange [0:1]
plot data using 0:3 with lines dashtype 2 lw 1.5 lc rgb "#999999" title "loop start", \
     data using 0:4 with lines dashtype 3 lw 1.5 lc rgb "#999999" title "loop end", \
     data using 0:1 with lines lw 1.5 lc rgb "#1f5fa8" title "phase"

set ylabel "outlet 2"
set xlabel "sample"
plot data using 0:2 with lines lw 1.5 lc rgb "#c0392b" title "loop position"
unset multiplot
