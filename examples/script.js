// A small script: compacted from the first byte, since its name ends in .js.
var items = [3, 1, 2];

/* Sorts a copy and returns it. */
function sorted(list) {
    var copy = list.slice();
    copy.sort(function (a, b) { return a - b; });
    return copy;
}

if (items.length > 0) {
    console.log("sorted: " + sorted(items).join(", "));
} else {
    throw new Error('no items');
}
