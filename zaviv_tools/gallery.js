// zaviv gallery: narrows the tiles by name and by flag. Plain script, no framework;
// the page works without it, only the filter (hidden until this runs) does not.
"use strict";
(function () {
  var form = document.getElementById("filter");
  if (!form) { return; }
  var box = document.getElementById("q");
  var toggles = Array.prototype.slice.call(form.querySelectorAll("input[type=checkbox]"));
  var tiles = Array.prototype.slice.call(document.querySelectorAll(".tile"));
  var names = tiles.map(function (t) { return t.querySelector(".n").textContent.toLowerCase(); });
  var sections = Array.prototype.slice.call(document.querySelectorAll("section.folder"));
  var shown = document.getElementById("shown");

  function apply() {
    var text = box.value.trim().toLowerCase();
    var wanted = toggles.filter(function (t) { return t.checked; }).map(function (t) { return t.value; });
    var count = 0;
    tiles.forEach(function (tile, i) {
      var flags = " " + tile.getAttribute("data-f") + " ";
      var keep = names[i].indexOf(text) >= 0 &&
        wanted.every(function (f) { return flags.indexOf(" " + f + " ") >= 0; });
      tile.hidden = !keep;
      if (keep) { count += 1; }
    });
    sections.forEach(function (s) { s.hidden = !s.querySelector(".tile:not([hidden])"); });
    shown.textContent = count + " of " + tiles.length + " animations shown";
  }

  form.addEventListener("input", apply);
  form.addEventListener("submit", function (e) { e.preventDefault(); });
  form.hidden = false;
  if (box.value || toggles.some(function (t) { return t.checked; })) { apply(); }
})();
