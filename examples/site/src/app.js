// The site's script, written without brv in mind.
var cache = {};
function lookup(key) {
  if (key in cache) return cache[key];
  return -1;
}

function remember(key, value) {
  var returned = cache[key];
  cache[key] = value;
  return returned;
}
