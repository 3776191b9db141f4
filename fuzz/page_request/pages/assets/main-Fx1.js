import "./event-Fx1.js";
document.getElementById("root").textContent = "main";
