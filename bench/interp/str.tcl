set n 0
for {set i 1} {$i <= 20000} {incr i} {
    set s "s"
    for {set j 1} {$j <= 100} {incr j} {
        set s "${s}x"
    }
    incr n
}
puts $n
puts $s
